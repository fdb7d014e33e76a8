// The course objects' and effects' routines in their least forms: nothing
// is drawn yet, so every task routine returns at once and the task list
// keeps calling it.
#include "game/course/course_services.h"

#include "runtime/routine.h"

COURSE_TASK_ROUTINES(DQ_TASK_EMPTY)
COURSE_TASK_CALL_ROUTINES(DQ_TASK_CALL_EMPTY)
COURSE_TASK_POINTER_ROUTINES(DQ_TASK_POINTER_EMPTY)
