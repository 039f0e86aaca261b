#include "LevelPictures.h"
