"""Arguments whose own Python code runs while vantrel converts them."""

import collections


def run_once(holder):
    mischief, holder.mischief = holder.mischief, None
    if mischief:
        mischief()


class Hostile(collections.UserList):
    """A list that runs `mischief` once, on its first read of any kind."""

    def __init__(self, items, mischief):
        super().__init__(items)
        self.mischief = mischief

    def __len__(self):
        run_once(self)
        return len(self.data)

    def __getitem__(self, i):
        run_once(self)
        return self.data[i]

    def __iter__(self):
        run_once(self)
        return iter(self.data)


class Number:
    """A number whose first conversion runs `mischief`."""

    def __init__(self, value, mischief):
        self.value, self.mischief = value, mischief

    def __float__(self):
        run_once(self)
        return float(self.value)

    def __index__(self):
        run_once(self)
        return int(self.value)


def emptied(*containers):
    """Mischief that clears the containers."""

    def mischief():
        for c in containers:
            c.clear()

    return mischief
