// The menus' input services.
#include "host/ui_input.h"

int platform_ui_padcap_on() { return 0; }
