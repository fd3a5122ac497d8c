// A switcher reader header.
#pragma once
