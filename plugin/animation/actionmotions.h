#pragma once
// The motions that actions start.

#include "aimmotion.h"
#include "jumptomotion.h"
#include "keyframemotion.h"
#include "meshmotion.h"
#include "motion.h"
#include "rampmotion.h"
