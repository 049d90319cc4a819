// What the stub's executable says about itself: its build-level description and one icon
// resource. This header holds only their contents; each backend's build of the executable
// places them where its loader and tools look for them.
#pragma once

#ifndef OS2STUB_VERSION
#error "OS2STUB_VERSION must give the stub's version"
#endif

// The vendor field is the stub's own maker; the version is the stub's.
constexpr char STUB_BUILD_LEVEL[] =
    "@#Tamsel Project:" OS2STUB_VERSION "#@Tamsel self-extracting archive EXE stub";

constexpr int STUB_ICON_ID = 1;
constexpr int STUB_ICON_SIZE = 32; // pixels, square

// A parcel with an arrow into it, top row first. '#' dark, '.' light, ' ' transparent.
constexpr const char* STUB_ICON_ART[STUB_ICON_SIZE] = {
    "                                ", "              ####              ",
    "              #..#              ", "              #..#              ",
    "              #..#              ", "              #..#              ",
    "              #..#              ", "          #####..#####          ",
    "           #........#           ", "            #......#            ",
    "             #....#             ", "              #..#              ",
    "    ########## ## ##########    ", "   #........#      #........#   ",
    "  #........#        #........#  ", " ############################## ",
    " #............................# ", " #............................# ",
    " #..........########..........# ", " #..........#......#..........# ",
    " #..........########..........# ", " #............................# ",
    " #............................# ", " #............................# ",
    " #............................# ", " #............................# ",
    " #............................# ", " #............................# ",
    " #............................# ", " #............................# ",
    " ############################## ", "                                ",
};
