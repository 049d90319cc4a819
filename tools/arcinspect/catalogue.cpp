/*
 * Turns stored names and texts into what the inspector prints or uses as host file names, and puts
 * into words where a walk over file headers stopped. useCodePage fills the two variables that
 * hostName and shownText then read, so it has to succeed before the first name is shown; until
 * then the stored bytes go on unconverted. Reports of a stopped walk run from reportNotReached
 * through stopText, which asks cutsHeader first and leaves the wording of a cut header to
 * cutHeaderText.
 */
#include "tools/arcinspect/catalogue.h"

#include <cstdio>
#include <memory>

#include "platform/printable.h"
#include "platform/rtfile.h"
#include "tools/common/codepage.h"
#include "tools/common/names.h"

namespace inspect {

namespace {

// The conversion from the code page that --codepage names, once it is in use.
std::unique_ptr<codepage::Converter> fromCodePage;
// Read only after a conversion has succeeded, so the initial value decides nothing.
bool hostIsUtf8 = true;

// Every byte outside printable ASCII as \xHH: a text whose characters are not known.
std::string escaped(const std::string& text) {
    std::string out;
    // Unsigned, since a negative char would print as more than two hex digits: byte 0xE9 must give
    // \xE9, not \xFFFFFFE9.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

} // namespace

bool useCodePage(const std::string& codePage, std::string& reason) {
    std::unique_ptr<codepage::Converter> converter(new codepage::Converter);
    // Opened in a local first, so a failure leaves an earlier converter and hostIsUtf8 as they
    // were.
    if (!converter->open(codePage, codepage::Converter::FROM_CODE_PAGE, reason))
        return false;
    fromCodePage = std::move(converter);
    hostIsUtf8 = codepage::hostEncoding() == "UTF-8";
    return true;
}

bool hostName(const std::string& stored, std::string& host, std::string& why) {
    if (!fromCodePage) {
        host = stored;
        return true;
    }
    std::string problem;
    // One converter serves all callers without a lock, which is why extraction keeps conversions
    // to the program's own thread.
    if (fromCodePage->convert(stored, host, problem))
        return true;
    why = escaped(problem);
    return false;
}

std::string shownText(const std::string& stored) {
    if (!fromCodePage)
        return printableText(stored);
    std::string host, why;
    // Falls back to the stored bytes, not to whatever the failed conversion left in host.
    if (!hostName(stored, host, why))
        return escaped(stored);
    if (hostIsUtf8)
        return printableText(host);
    // Another encoding: the controls of ASCII, which every code page shares, made visible.
    std::string out;
    // The cast keeps bytes from 0x80 up, which are characters here, from comparing as negative and
    // being escaped; a tab still becomes \x09.
    for (char c : host)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? escaped(std::string(1, c))
                                                                 : std::string(1, c);
    return out;
}

std::string shownPackageName(const TSPackHeader& pack) {
    return shownText(names::packageName(pack));
}

std::string shownFileName(const TSFileHeader& header) {
    return shownText(names::fileName(header));
}

std::string counted(long long n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

bool cutsHeader(std::int64_t length, std::int64_t at) {
    // A header that ends exactly at length is whole; one that starts a byte later is cut.
    return length >= 0 && at + TSFILE_HEADER_SIZE > length;
}

std::string cutHeaderText(std::int64_t length, const TSPackHeader& pack, int file,
                          std::int64_t at) {
    // With length 500, a header at 500 has no byte in the file and gives "before", one at 499
    // gives "inside".
    return "truncated: the file ends at offset " + std::to_string(length) +
           (at >= length ? ", before" : ", inside") + " file header " + std::to_string(file + 1) +
           " of " + std::to_string(pack.fileCount.get()) + " at offset " + std::to_string(at);
}

std::string stopText(const TSArchive& archive, const TSPackHeader& pack, const TSWalkStop& stop) {
    const std::string at = std::to_string(stop.offset);
    // A header that the file's end cuts is missing, whatever the walk made of the bytes it
    // did not get.
    const std::int64_t length = rtLength(archive.archiveHandle);
    if (stop.reason != TSStopReason::NONE && cutsHeader(length, stop.offset))
        return cutHeaderText(length, pack, stop.file, stop.offset);
    if (stop.reason == TSStopReason::NO_HEADER)
        return "the archive cannot be read at offset " + at;
    // These two do not show damaged data, so the text leaves out "damaged".
    if (stop.reason == TSStopReason::SEEK_FAILED || stop.reason == TSStopReason::UNKNOWN_METHOD)
        return std::string(tsStopReasonText(stop.reason)) + " at offset " + at;
    return "damaged at offset " + at + ": " + tsStopReasonText(stop.reason);
}

void forEachPackage(TSArchive& archive, const std::function<void(const TSPackHeader&)>& visit) {
    for (BSListIterator it = archive.packHeaders.begin(), end = archive.packHeaders.end();
         it != end; ++it)
        visit(*static_cast<TSPackHeaderLI*>(*it)->data);
}

int reportNotReached(const TSArchive& archive, const TSPackHeader& pack, const TSWalkStop& stop) {
    // stop.file counts from 0 and so equals the number of files before the stop. Of 5 files with a
    // stop at 2, 3 are missed, or 2 when that file already had its unknown method reported.
    const int judged = stop.file + (stop.reason == TSStopReason::UNKNOWN_METHOD ? 1 : 0);
    const int missed = pack.fileCount - judged;
    if (missed > 0)
        std::printf("[%d %s] %s not reached: %s\n", static_cast<int>(pack.index),
                    shownPackageName(pack).c_str(), counted(missed, "file").c_str(),
                    stopText(archive, pack, stop).c_str());
    return missed;
}

} // namespace inspect
