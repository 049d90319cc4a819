// Names converted between the build machine's encoding and an OS/2 code page, through the C
// library's iconv. The archive stores names as bytes in the code page of the system that
// installs it; the host spells them in its locale's encoding.
#pragma once

#include <string>

namespace codepage {

// The iconv name of an OS/2 code page as a user gives it: a number N is "CPN"; a name such as
// "IBM850" or "CP866" stands as it is.
std::string iconvName(const std::string& codePage);

// Why codePage cannot be used ("the C library's iconv knows no code page ..."), or "".
std::string problem(const std::string& codePage);

// The --codepage option as the tools take it: value checked and kept in slot, once; "" or why
// it is refused.
std::string takeOption(const char* value, std::string& slot);

// The encoding of the host's names: the locale's character set (LC_ALL, LC_CTYPE, LANG), and
// UTF-8 for the C locale, in which every name outside ASCII is taken to be UTF-8.
std::string hostEncoding();

// Case in a code page: the upper-case form of text (bytes in codePage) as the OS/2 file
// systems compare names, letter by letter, so that "\x82" (e) and "\x90" (E) of CP850 are one.
// A letter whose upper case the code page lacks, or a byte it does not define, stays as it is.
class CaseFolder {
  public:
    explicit CaseFolder(const std::string& codePage);
    ~CaseFolder();
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    std::string upper(const std::string& text) const;

  private:
    unsigned char map[256]; // each byte's upper case
};

// One direction of conversion, opened once and used for many names.
class Converter {
  public:
    enum Direction { TO_CODE_PAGE, FROM_CODE_PAGE };
    Converter() = default;
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Opens the conversion between the host's encoding and codePage; false with the reason.
    bool open(const std::string& codePage, Direction direction, std::string& reason);

    // Converts text into out. False when text holds a character that the target cannot hold
    // or bytes that are not in the source encoding; problem then says which, in words
    // ("\"\xc3\xaf\" has no place in CP866").
    bool convert(const std::string& text, std::string& out, std::string& problem) const;

  private:
    void* handle = nullptr; // an iconv_t
    std::string from, to;   // the encodings' iconv names
};

} // namespace codepage
