/*
 * Defines the virtual destructor through which a source destroys its engine.
 */
#include "provider/CStreamEngineBase.h"

CStreamEngineBase::~CStreamEngineBase() = default;
