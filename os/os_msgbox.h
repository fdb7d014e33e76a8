// An error message box for start-up failures the user must see.
#pragma once

// 1 when the box was shown, 0 when no display could show it.
int os_message_box(const char* title, const char* text);
