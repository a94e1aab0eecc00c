#include "platform/sim/sim_files.h"
