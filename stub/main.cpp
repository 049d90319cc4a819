// os2stub: the self-extracting stub of the Tamsel installer. It takes no arguments.
#include "stub/stub.h"

int main() {
    return stubMain();
}
