// Interrupting a tool in the middle of its work: the child is started, SIGINT is sent as soon
// as what shows that the work is under way is seen, and the child is reaped.
#pragma once

#include <functional>
#include <string>

#include "tests/support/child.h"

namespace threadtest {

struct Interrupted {
    bool seen = false;         // the sign was seen while the child ran, and SIGINT sent
    testsupport::ChildEnd end; // how the child ended
};

Interrupted interruptWhen(const testsupport::ChildSpec& launch, const std::function<bool()>& seen);

// Why the run proves nothing: program ended before the sign was seen (a failure of the test
// unless it ended well) or before the interrupt came; "" when it was interrupted at work.
std::string unproven(const Interrupted& r, const std::string& program);

} // namespace threadtest
