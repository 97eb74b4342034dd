"""Align runs of similar Python lines into columns, safely."""

__version__ = "0.1.0"
