// The component rule of the name lookups, shared with the load tables.
#pragma once

// The name of the system that a system or component name stands for: a
// component stands for its first member system, any other name for itself.
// *isComp, when given, tells whether the name was a component's.
const char* swcSysNameOf(const char* name, bool* isComp);
