"""`python -m vornik` runs the command."""

from .cli import main

raise SystemExit(main())
