// Interrupting a tool in the middle of its work: the child is started, SIGINT is sent as soon
// as what shows that the work is under way is seen, and the child is reaped.
#pragma once

#include <functional>

#include "tests/support/child.h"

namespace threadtest {

struct Interrupted {
    bool seen = false;         // the sign was seen while the child ran, and SIGINT sent
    testsupport::ChildEnd end; // how the child ended
};

Interrupted interruptWhen(const testsupport::ChildSpec& launch, const std::function<bool()>& seen);

} // namespace threadtest
