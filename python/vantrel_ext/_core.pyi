import vantrel

def search(
    model: vantrel.Base, queries: list[list[str]], n: int, threads: int
) -> tuple[list[list[float]], list[list[int]]]: ...
