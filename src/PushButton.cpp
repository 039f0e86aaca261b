#include "PushButton.h"
