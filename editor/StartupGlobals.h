// The start-up switches, the log and the cursor table the main window reads.
#pragma once

#include "Startup.h"
