// An in-house driver's lock.
#pragma once
