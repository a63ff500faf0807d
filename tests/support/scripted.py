"""Scripted answers for the stand-ins."""
import threading


def in_turn(answers, then):
    """A responder that gives `answers` in turn, one per request, then `then`."""
    queue = list(answers)
    lock = threading.Lock()

    def responder(request):
        with lock:
            if queue:
                return queue.pop(0)
        return then
    return responder
