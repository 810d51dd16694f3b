#include "MediaApp.h"
