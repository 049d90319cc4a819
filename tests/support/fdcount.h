// The number of descriptors this process has open, to show that nothing stays open.
#pragma once

#include <filesystem>

inline int openDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}
