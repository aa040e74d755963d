// Construction order of the library's load-time globals. Exit handlers run
// in reverse: the exported maps go first, the media-type names last, so every
// global outlives the ones that may use it while they are destroyed.
#pragma once

#define NBX_INIT_PRIORITY_MEDIA_TYPES 1001
#define NBX_INIT_PRIORITY_TIMER_MANAGER 1002
#define NBX_INIT_PRIORITY_CAMERA_MANAGER 1003
#define NBX_INIT_PRIORITY_SERIAL_MAP 1004
#define NBX_INIT_PRIORITY_OBJECT_MAP 1005
