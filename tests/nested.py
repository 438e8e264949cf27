"""Helpers the test files share for reading nested results."""


def leaves(x):
    """The leaves of nested lists and records, in order."""
    if isinstance(x, dict):
        return [leaf for v in x.values() for leaf in leaves(v)]
    if isinstance(x, list):
        return [leaf for v in x for leaf in leaves(v)]
    return [x]
