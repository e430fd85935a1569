"""The package's version, read by setuptools for the distribution's metadata."""

__version__ = "0.2.0"
