// liblumora.so is tw_provider linked whole; loading and unloading it run nothing of its
// own. This unit only gives the shared library a source of its own.
#include "provider/Lumora.h"
