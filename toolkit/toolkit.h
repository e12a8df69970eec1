#pragma once

// Everything a form of this program is written against.
#include "tapplication.h"
#include "tbutton.h"
#include "tcolor.h"
#include "tform.h"
#include "tpanel.h"
#include "ttimer.h"
