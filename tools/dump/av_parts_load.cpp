// qzdump's side of its FFmpeg-dependent parts (av_parts.h): the module found
// and loaded once, from beside qzdump (the build tree) or from the library
// folder beside the installed one. Where the build has no module
// (QZDUMP_AV_MODULE unset: no FFmpeg found, or a Windows build), every
// request gets the same answer by the same path as a module that is missing.
#include "dump/av_parts.h"

#include <vector>

#include "cli/loaded_library.h"

namespace qztools {

const AvParts* LoadAvParts(std::string& error) {
    static std::string why;
    static const AvParts* const parts = []() -> const AvParts* {
#if defined(QZDUMP_AV_MODULE)
        void* module = LoadProgramModule(QZDUMP_AV_MODULE, {"", QZDUMP_AV_MODULE_DIR}, why);
        if (module == nullptr) {
            return nullptr;
        }
        const auto entry =
            reinterpret_cast<AvPartsFunction>(FindModuleFunction(module, kAvPartsFunction));
        const AvParts* found = entry != nullptr ? entry() : nullptr;
        if (found == nullptr || found->version != kAvPartsVersion) {
            why = std::string(QZDUMP_AV_MODULE) + " is not the one of this qzdump's build";
            return nullptr;
        }
        found->useProcessSignals(OwnProcessSignals());
        return found;
#else
        why = "this qzdump was built without them";
        return nullptr;
#endif
    }();
    if (parts == nullptr) {
        error = why;
    }
    return parts;
}

}  // namespace qztools
