// A host that reaches into the core.
#include "core/app.h"
