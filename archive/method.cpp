// The reader's table of methods, made from the one list of them.
#include "archive/method.h"

namespace {

#define TS_DECODING_ROW(NAME) &TS_##NAME##_DECODING,
const TSMethod* const METHODS[] = {TS_METHODS(TS_DECODING_ROW)};
#undef TS_DECODING_ROW

} // namespace

const TSMethod* tsFindMethod(std::int16_t id) {
    for (const TSMethod* m : METHODS)
        if (m->id == id)
            return m;
    return nullptr;
}

const char* tsMethodName(std::int16_t id) {
    const TSMethod* m = tsFindMethod(id);
    return m ? m->name : "method ?";
}
