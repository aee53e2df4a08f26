// The shared host half reaching a platform host.
#include "host/gtk/window.h"
