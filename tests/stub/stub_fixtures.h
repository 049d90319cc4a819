// Archives for the stub tests, made with the archive builder: the installer's own package
// (30000) with a TAMSEL.EXE of a chosen version, and ordinary packages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/arcbuild/arcbuild.h"

namespace stubtest {

// Package 30000: tamsel.exe carrying version, tsartl.dll, tamsel.hlp and tamsel.tmf, and a
// file named marker when one is given (it tells which archive a run unpacked).
arcbuild::PackageSpec installerPackage(const std::string& version, const std::string& marker = "");
// An ordinary package of two small text files.
arcbuild::PackageSpec appPackage(std::int16_t index);

// Writes prefix followed by an archive of the packages to out; false on any failure (a test
// failure too when the builder refuses).
bool writeArchive(const std::filesystem::path& out,
                  const std::vector<arcbuild::PackageSpec>& packages,
                  const arcbuild::Bytes& prefix = {}, const std::string& targetPath = "");

// The bytes of prefix followed by an archive of the packages, with where everything landed;
// empty (with a test failure) when the builder refuses.
arcbuild::Bytes buildArchive(const std::vector<arcbuild::PackageSpec>& packages,
                             const arcbuild::Bytes& prefix = {},
                             arcbuild::Layout* layout = nullptr);

// Flips bytes in the middle of the data of file `file` of package `package` (positions in the
// archive's tables), so that its checksum or its compressed stream no longer holds.
void damageFileData(arcbuild::Bytes& bytes, const arcbuild::Layout& layout, std::size_t package,
                    std::size_t file);

} // namespace stubtest
