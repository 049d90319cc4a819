// Reads the records that installer_standin appends to its STANDIN_RECORD file (the format is
// described at the top of installer_standin.cpp).
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct StandinRecord {
    std::string program; // through a descriptor resolved to the file it leads to
    std::string given;   // as the loader was given it
    std::vector<std::string> args;
    std::string cwd;
    std::optional<std::string> beginLibpath;
    std::optional<std::string> endLibpath;
    std::optional<std::string> ldLibraryPath;
    std::vector<std::string> beside;
};

namespace standin_detail {

inline std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Takes one "key=value" line into the record; false when the line does not belong there.
inline bool take(StandinRecord& r, std::size_t& declared, const std::string& key,
                 const std::string& value) {
    if (key == "program") {
        r.program = value;
    } else if (key == "given") {
        r.given = value;
    } else if (key == "argv") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        declared = static_cast<std::size_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "arg[" + std::to_string(r.args.size()) + "]") {
        r.args.push_back(value);
    } else if (key == "cwd") {
        r.cwd = value;
    } else if (key == "beginlibpath") {
        r.beginLibpath = value;
    } else if (key == "endlibpath") {
        r.endLibpath = value;
    } else if (key == "ld_library_path") {
        r.ldLibraryPath = value;
    } else if (key == "beside") {
        r.beside.push_back(value);
    } else {
        return false;
    }
    return true;
}

} // namespace standin_detail

// Parses every complete record of the text. A malformed or unfinished record sets ok to false
// and ends the parse (the records before it are returned).
inline std::vector<StandinRecord> parseStandinRecords(const std::string& text, bool* ok = nullptr) {
    std::vector<StandinRecord> records;
    std::istringstream in(text);
    std::string lineText;
    bool inRecord = false, good = true;
    std::size_t declared = 0;
    StandinRecord current;
    while (good && std::getline(in, lineText)) {
        if (!inRecord) {
            good = lineText == "record";
            inRecord = true;
            current = StandinRecord{};
            declared = 0;
        } else if (lineText == "end") {
            good = current.args.size() == declared;
            if (good) {
                records.push_back(current);
            }
            inRecord = false;
        } else {
            std::string::size_type eq = lineText.find('=');
            good = eq != std::string::npos &&
                   standin_detail::take(current, declared, lineText.substr(0, eq),
                                        standin_detail::unescape(lineText.substr(eq + 1)));
        }
    }
    if (ok != nullptr) {
        *ok = good && !inRecord;
    }
    return records;
}

// Reads and parses a record file; a missing file gives no records.
inline std::vector<StandinRecord> readStandinRecords(const std::string& path, bool* ok = nullptr) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return parseStandinRecords(text.str(), ok);
}

} // namespace testsupport
