#include "DetectUnit.h"
