// A UMD driver header.
#pragma once
#include "drivers/common/shared.h"
