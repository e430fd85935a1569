"""Loads an installed shared host kit with ctypes, as a Python program does
without any C++ runtime of its own, and registers the installed engine.

    python3 ctypes_check.py HOSTKIT_LIBRARY ENGINE_LIBRARY
"""
import ctypes
import sys


class ZuvEngine(ctypes.Structure):
    _fields_ = [
        ("library", ctypes.c_void_p),
        ("image", ctypes.c_void_p),
        ("module", ctypes.c_void_p),
        ("vector", ctypes.POINTER(ctypes.c_void_p)),
        ("characteristics", ctypes.c_void_p),
        ("vector_tag", ctypes.c_char_p),
    ]


def main(hostkit_path, engine_path):
    kit = ctypes.CDLL(hostkit_path)
    kit.zuvhost_create.restype = ctypes.c_void_p
    kit.zuvhost_destroy.argtypes = [ctypes.c_void_p]
    kit.zuvhost_load_engine.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                        ctypes.POINTER(ZuvEngine)]
    kit.zuvhost_unload_engine.argtypes = [ctypes.POINTER(ZuvEngine)]
    kit.zuvhost_last_error.argtypes = [ctypes.c_void_p]
    kit.zuvhost_last_error.restype = ctypes.c_char_p

    host = kit.zuvhost_create()
    engine = ZuvEngine()
    if kit.zuvhost_load_engine(host, engine_path.encode(), ctypes.byref(engine)) != 0:
        print("cannot load the engine:", kit.zuvhost_last_error(host).decode())
        return 1
    tag = engine.vector_tag[:4]
    # Slot 2 does nothing and answers 0.
    noop = ctypes.CFUNCTYPE(ctypes.c_uint32)(engine.vector[2])
    status = noop()
    kit.zuvhost_unload_engine(ctypes.byref(engine))
    kit.zuvhost_destroy(host)
    print("ctypes: vector tag %s, slot 2 answered %d" % (tag.decode(), status))
    return 0 if tag == b"E602" and status == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
