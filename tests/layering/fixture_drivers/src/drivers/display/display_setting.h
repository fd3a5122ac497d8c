// A display driver's setting.
#pragma once
