// A shared helper that reaches up into the seam.
#include "host/host.h"
