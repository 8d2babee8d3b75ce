// The program's module start-up list: the one place that sees the runtime, the demo modules and
// the engine, so that the demo modules need not know the engine above them.
#pragma once

// Runs every module's start-up routine once, in the program's fixed order: the runtime's, the
// demo modules', then the engine's.
void modules_init();
