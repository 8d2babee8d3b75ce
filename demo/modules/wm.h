// The window-manager binding: starts the framework's window manager through the registry.
#pragma once

// Module start-up: registers slot 1.
void wm_unit_init();
// Starts the window manager; fatal_error("WM initialization error.") when it cannot.
void wm_subsystem_init();
void wm_subsystem_exit();  // does nothing: the demo modules never shut the window manager down
