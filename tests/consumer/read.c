/* Reads one New predicted frame back through the installed qzread. */
#include <stdio.h>
#include <string.h>

#include "qzread.h"

int main(void) {
    static const uint8_t packet[10] = {0x00, 0x00, 0x01, 0xFA, 0x02, 0x00, 0x00, 0x00, 0x10, 0x11};
    QZR_Reader* reader = QZR_Create(QZR_FORMAT_AUTO);
    QZR_Packet p;
    QZR_Problem pr;
    int ok;
    if (reader == NULL) {
        return 1;
    }
    QZR_Feed(reader, packet, sizeof packet);
    /* The checks stop at the first that fails. The payload starts after 8 header bytes, hence
       packet + 8. The second QZR_Next must find nothing more to read, and the automatic format
       must have settled on New. */
    ok = QZR_Next(reader, &p, &pr) == QZR_PACKET && p.kind == QZR_KIND_PREDICTED &&
         p.payloadSize == 2 && memcmp(p.payload, packet + 8, 2) == 0 &&
         QZR_Next(reader, &p, &pr) == QZR_NEED_DATA && QZR_GetFormat(reader) == QZR_FORMAT_NEW;
    QZR_Destroy(reader);
    puts(ok ? "consumer: packet read back" : "consumer: packet not read back");
    return ok ? 0 : 1;
}
