// The engine's library starts here; its translation units join this target as they are written.
namespace halvex { }
