package quorvex.test;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import quorvex.api.binding.ClientAPI;

/**
 * A client that records every event it is handed and lets a test wait for the ones it reads.
 * The callbacks thread adds to events; everything else is for the test's thread only.
 */
class EventRecorder extends ClientAPI {
  /** One event as messageReceived saw it. */
  static final class Event {
    final int type;
    final byte[] bytes;

    Event(int type, byte[] bytes) {
      this.type = type;
      this.bytes = bytes;
    }
  }

  static final long WAIT_SECONDS = 10;

  final byte[] buffer = new byte[ClientAPI.CALLBACK_BUFFER_SIZE];
  final LinkedBlockingQueue<Event> events = new LinkedBlockingQueue<>();
  /** The events the waits have taken so far, in arrival order. */
  final List<Event> seen = new ArrayList<>();

  @Override
  protected void messageReceived(int type, int size) {
    events.add(new Event(type, Arrays.copyOf(buffer, size)));
  }

  Event first(int type) throws InterruptedException {
    return first(type, bytes -> true, WAIT_SECONDS);
  }

  Event first(int type, Predicate<byte[]> test) throws InterruptedException {
    return first(type, test, WAIT_SECONDS);
  }

  /**
   * The first event of the type whose payload passes the test so far, else the next to arrive
   * within the wait.
   */
  Event first(int type, Predicate<byte[]> test, long waitSeconds) throws InterruptedException {
    return first(type, test, waitSeconds, 0);
  }

  /** As above, from the event of that index in arrival order on (see mark). */
  Event first(int type, Predicate<byte[]> test, long waitSeconds, int from)
      throws InterruptedException {
    for (Event event : seen.subList(Math.min(from, seen.size()), seen.size()))
      if (event.type == type && test.test(event.bytes)) return event;
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(waitSeconds);
    for (;;) {
      Event event = events.poll(deadline - System.nanoTime(), TimeUnit.NANOSECONDS);
      if (event == null) throw new AssertionError("no event " + type + " after " + types());
      seen.add(event);
      if (seen.size() > from && event.type == type && test.test(event.bytes)) return event;
    }
  }

  /** The index the next event to arrive will have, so a wait can skip those before it. */
  int mark() {
    return seen.size() + events.size();
  }

  /** The types of the events taken so far, in arrival order. */
  List<Integer> types() {
    List<Integer> types = new ArrayList<>();
    for (Event event : seen) types.add(event.type);
    return types;
  }
}
