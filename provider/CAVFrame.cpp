/*
 * Holds the out-of-line virtual destructor, which gives the class's vtable one home.
 */
#include "provider/CAVFrame.h"

CAVFrame::~CAVFrame() = default;
