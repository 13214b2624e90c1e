"""Small end-to-end example: load the native core and report its version."""
from zorva import _interchange_native as native

print("zorva native core", native.backend_version() if hasattr(native, "backend_version") else "loaded")
