// The course objects' and effects' routines in their least forms: nothing
// is drawn yet, so every task routine returns at once and the task list
// keeps calling it.
#include "game/course/course_services.h"

#include "runtime/ppc/routine.h"

COURSE_OBJECT_ROUTINES(KT_ROUTINE_FORMS)
