// Sorting shared by every local page: German collation in which digit runs compare by
// value ("Vorlage 9" before "Vorlage 10"), with "base" strength (case and accents
// ignored) or "variant" strength (they decide only between otherwise equal texts).
// Sorts are stable: rows that compare equal keep their previous order.
var QuorviaSort = (function () {
  'use strict';
  var collators = {};
  function comparator(strength) {
    var sensitivity = strength === 'variant' ? 'variant' : 'base';
    if (!collators[sensitivity]) {
      collators[sensitivity] = new Intl.Collator('de', { numeric: true, sensitivity: sensitivity });
    }
    var collator = collators[sensitivity];
    return function (a, b) {
      return collator.compare(a == null ? '' : String(a), b == null ? '' : String(b));
    };
  }
  // The direction after a click on `key`: the same column flips, another column starts
  // with `firstDirection` ("asc" or "desc"). `state` holds the current key and direction.
  function nextDirection(state, key, firstDirection) {
    if (state && state.key === key && (state.direction === 'asc' || state.direction === 'desc')) {
      return state.direction === 'asc' ? 'desc' : 'asc';
    }
    return firstDirection === 'desc' ? 'desc' : 'asc';
  }
  function sortItems(items, textOf, direction, strength) {
    var compare = comparator(strength);
    var sign = direction === 'desc' ? -1 : 1;
    var keyed = items.map(function (item, index) {
      return { item: item, index: index, text: textOf(item) };
    });
    keyed.sort(function (x, y) {
      return sign * compare(x.text, y.text) || x.index - y.index;
    });
    return keyed.map(function (entry) { return entry.item; });
  }
  return { comparator: comparator, nextDirection: nextDirection, sortItems: sortItems };
})();
