#include "dump/remux.h"

namespace qztools {
std::unique_ptr<Remuxer> OpenRemuxer(const RemuxOptions&, std::string& error) {
    error = "not yet";
    return nullptr;
}
}  // namespace qztools
