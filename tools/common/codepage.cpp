/*
 * Converts text between the host's encoding and a named code page through the C library's iconv,
 * and folds case within a code page. Names go through iconvName first, so a bare number works
 * wherever a code page is given. CaseFolder does its iconv work once, in the constructor, and
 * afterwards only looks bytes up in a table. Converter must be opened successfully before convert
 * is called; convert then stops at the first character it cannot carry over and words the reason
 * from the encodings that open recorded.
 */
#include "tools/common/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>

namespace codepage {

namespace {

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

bool allDigits(const std::string& s) {
    // An empty name is no number, or iconvName would make a bare "CP" of it.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The length of the character that starts at p in UTF-8 (1 for a byte that starts none), so
// that a refusal shows the whole character.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
    // The lead byte tells the length: 0xE2 starts 3 bytes, while 0x41 or a stray 0x85 counts as 1.
    // p must point to at least one byte; a character cut off by the end of the text is limited to
    // what is left.
    std::size_t n = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC0 ? 2 : 1;
    return n > left ? left : n;
}

// True when piece is one whole UTF-8 character.
bool isUtf8(const std::string& piece) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size();
    // Bytes C3 A9 pass, but C3 alone fails because its lead byte promises two. A single byte
    // passes only below 0x80.
    if (n == 0 || n != utf8Length(p, 4) || (n == 1 && *p >= 0x80))
        return false;
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return false;
    return true;
}

} // namespace

std::string iconvName(const std::string& codePage) {
    return allDigits(codePage) ? "CP" + codePage : codePage;
}

std::string hostEncoding() {
    std::string set;
    // A locale object made from the environment, so the program's global locale is neither needed
    // nor changed.
    const locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        set = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    // Plain ASCII, or no usable locale, is taken as UTF-8, which includes ASCII and lets other
    // characters through too.
    if (set.empty() || set == "ANSI_X3.4-1968" || set == "ASCII")
        return "UTF-8";
    return set;
}

std::string problem(const std::string& codePage) {
    const iconv_t cd = iconv_open(iconvName(codePage).c_str(), "UTF-8");
    if (cd == NO_ICONV)
        return "the C library's iconv knows no code page " + iconvName(codePage);
    iconv_close(cd);
    return "";
}

std::string takeOption(const char* value, std::string& slot) {
    const std::string why = problem(value);
    if (!why.empty())
        return "--codepage " + std::string(value) + ": " + why;
    // An empty slot means that the option was not given yet, which is why an empty value is
    // refused below: stored, it would look like no option at all.
    if (!slot.empty())
        return "--codepage given twice";
    if (*value == '\0')
        return "--codepage needs a value that is not empty";
    slot = value;
    return "";
}

CaseFolder::CaseFolder(const std::string& codePage) {
    // Starts as the identity, so a byte that finds no upper case below stays as it is.
    for (int b = 0; b < 256; ++b)
        map[b] = static_cast<unsigned char>(b);
    const std::string page = iconvName(codePage);
    const iconv_t in = iconv_open("WCHAR_T", page.c_str());
    const iconv_t out = iconv_open(page.c_str(), "WCHAR_T");
    // A fixed locale, so that the folding does not vary with the user's settings.
    const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (in != NO_ICONV && out != NO_ICONV && unicode != static_cast<locale_t>(0)) {
        // Each single byte of the code page through Unicode's upper case and back.
        for (int b = 0x80; b < 256; ++b) {
            char byte = static_cast<char>(b);
            wchar_t wide = 0;
            char* ip = &byte;
            std::size_t il = 1;
            char* op = reinterpret_cast<char*>(&wide);
            std::size_t ol = sizeof wide;
            iconv(in, nullptr, nullptr, nullptr, nullptr);
            // Skips a byte that is no character by itself, such as the lead byte of a two-byte
            // character, or that gave no full wchar_t.
            if (iconv(in, &ip, &il, &op, &ol) == std::size_t(-1) || ol != 0)
                continue;
            wchar_t up = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wide), unicode));
            char back[8];
            ip = reinterpret_cast<char*>(&up);
            il = sizeof up;
            op = back;
            ol = sizeof back;
            iconv(out, nullptr, nullptr, nullptr, nullptr);
            // The upper case counts only if it fits in one byte of the same page. In CP850, 0x82
            // (é) maps to 0x90 (É), but 0x98 (ÿ) stays, as the page lacks its capital.
            if (up != wide && iconv(out, &ip, &il, &op, &ol) != std::size_t(-1) &&
                sizeof back - ol == 1)
                map[b] = static_cast<unsigned char>(back[0]);
        }
    }
    // Set without iconv, so the letters a to z fold even when the page could not be opened.
    for (int b = 'a'; b <= 'z'; ++b)
        map[b] = static_cast<unsigned char>(b - 'a' + 'A');
    if (unicode != static_cast<locale_t>(0))
        freelocale(unicode);
    if (in != NO_ICONV)
        iconv_close(in);
    if (out != NO_ICONV)
        iconv_close(out);
}

CaseFolder::~CaseFolder() = default;

std::string CaseFolder::upper(const std::string& text) const {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(map[static_cast<unsigned char>(c)]);
    return out;
}

Converter::~Converter() {
    if (handle)
        iconv_close(static_cast<iconv_t>(handle));
}

bool Converter::open(const std::string& codePage, Direction direction, std::string& reason) {
    const std::string host = hostEncoding();
    const std::string page = iconvName(codePage);
    const iconv_t cd = direction == TO_CODE_PAGE ? iconv_open(page.c_str(), host.c_str())
                                                 : iconv_open(host.c_str(), page.c_str());
    if (cd == NO_ICONV) {
        reason = "the C library's iconv cannot convert between " + host + " and " + page + " (" +
                 std::strerror(errno) + ")";
        return false;
    }
    // The old descriptor is closed only once the new one exists, so a failed open leaves an
    // earlier conversion usable.
    if (handle)
        iconv_close(static_cast<iconv_t>(handle));
    handle = cd;
    from = direction == TO_CODE_PAGE ? host : page;
    to = direction == TO_CODE_PAGE ? page : host;
    return true;
}

bool Converter::convert(const std::string& text, std::string& out, std::string& problem) const {
    const iconv_t cd = static_cast<iconv_t>(handle);
    // Returns the descriptor to its initial state, which an earlier text that failed midway may
    // have left changed. That state is shared, so one Converter cannot serve two threads at once.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    problem.clear();
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buf[256];
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Appended before rc is looked at, since iconv also delivers output when it stops early;
        // after a refusal, out holds the text up to that point.
        out.append(buf, std::size_t(o - buf));
        if (rc != std::size_t(-1))
            continue;
        // Only buf was full. 600 ASCII bytes to a single-byte page take three rounds: 256, 256 and
        // 88.
        if (errno == E2BIG)
            continue;
        // EILSEQ: a character the target lacks or bytes not in the source; EINVAL: cut short.
        const std::size_t n = utf8Length(reinterpret_cast<const unsigned char*>(in), inLeft);
        const std::string piece(in, from == "UTF-8" ? n : 1);
        // A "€" bound for CP850 is reported as having no place there, while a stray 0xE9 in UTF-8
        // text is reported as bytes that are not UTF-8.
        problem = from == "UTF-8" && !isUtf8(piece) ? "holds bytes that are not " + from
                                                    : "\"" + piece + "\" has no place in " + to;
        return false;
    }
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    // Encodings with shift states may need closing bytes to return to the initial state; for
    // others this adds nothing.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, std::size_t(o - buf));
    return true;
}

} // namespace codepage
