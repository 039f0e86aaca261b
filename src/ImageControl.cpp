#include "ImageControl.h"
