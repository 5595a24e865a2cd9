#include "provider/LoginFileInfor.h"

// Out of line, so the type's identity lives in liblumora.so and Login's type check
// recognises a record the program built.
LoginFileInfor::~LoginFileInfor() = default;
