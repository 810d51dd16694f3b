#include "ChildFrame.h"
