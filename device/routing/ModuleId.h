#pragma once
// Route numbers of the service modules; a work item's route holds them.
enum ModuleId : int {
    MODULE_NONE = 0,
    MODULE_SVRNET = 1,
    MODULE_LOGIN = 2,
    MODULE_USER_ACCOUNT = 3,
    MODULE_REALPLAY = 4,
    MODULE_PLAYBACK = 5,
    MODULE_SEARCH = 6,
    MODULE_CONFIG = 7,
    MODULE_ALARM = 8,
    MODULE_SYSINFO = 9,
};
