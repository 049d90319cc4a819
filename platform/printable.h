// Text as it may safely reach a terminal. A name read from an archive or a directory may hold
// control characters and escape sequences that a terminal would act on (hide the lines behind
// it, move the cursor, retitle the window); here they become visible instead.
#pragma once

#include <string>

// text with every control character (C0, DEL and C1) and every byte that is no part of valid
// UTF-8 written as \xHH; with keepLineFeeds, a line feed stays one. Printable ASCII and valid
// UTF-8 outside the C1 range pass unchanged.
std::string printableText(const std::string& text, bool keepLineFeeds = false);
