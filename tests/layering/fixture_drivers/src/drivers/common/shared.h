// A piece every driver folder may include.
#pragma once
