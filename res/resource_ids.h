// Identifiers of the updater's resources, shared by the resource script and the code.
#pragma once

#define IDI_TMU_APP 101
