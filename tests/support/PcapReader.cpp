/*
 * Loads a whole capture file into memory through libpcap, copying the file's header values and
 * each record's timestamp, lengths and captured bytes. A failure stops the reading and leaves
 * libpcap's message in Error, keeping the records read so far. RecordTags then reduces the records
 * to their last bytes.
 */
#include "tests/support/PcapReader.h"

#include <pcap/pcap.h>

namespace lagforge::test {

TPcapContents ReadPcap(const std::string& path)
{
    TPcapContents contents;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (!pcap) {
        contents.Error = error;
        return contents;
    }
    contents.SnapLength = pcap_snapshot(pcap);
    contents.LinkType = pcap_datalink(pcap);
    contents.Major = pcap_major_version(pcap);
    contents.Minor = pcap_minor_version(pcap);
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int result = pcap_next_ex(pcap, &header, &data);
        // For an offline capture, libpcap returns PCAP_ERROR_BREAK at the end of the file, so this
        // ends the loop without setting Error.
        if (result == PCAP_ERROR_BREAK)
            break;
        if (result != 1) {
            contents.Error = pcap_geterr(pcap);
            break;
        }
        TPcapRecord record;
        record.Seconds = header->ts.tv_sec;
        record.Microseconds = header->ts.tv_usec;
        record.IncludedLength = header->caplen;
        record.OriginalLength = header->len;
        record.Data.assign(data, data + header->caplen);
        contents.Records.push_back(std::move(record));
    }
    pcap_close(pcap);
    return contents;
}

std::vector<int> RecordTags(const TPcapContents& file)
{
    std::vector<int> tags;
    for (const TPcapRecord& r : file.Records)
        tags.push_back(r.Data.empty() ? -1 : r.Data.back());
    return tags;
}

}  // namespace lagforge::test
