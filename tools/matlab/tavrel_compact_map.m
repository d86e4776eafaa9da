function [materials, index] = tavrel_compact_map(map)
% TAVREL_COMPACT_MAP  An object map as its distinct structs and, per cell, the position of its own.
%   [materials, index] = tavrel_compact_map(map)
%   materials: K-by-1 cell array of the distinct structs of map, in the order they first appear
%   (column-major); index: an array of the map's size, uint8, uint16 or uint32 (the smallest that
%   holds K), with map{i} the same material as materials{index(i)}. Two structs are the same
%   material when they have the same fields, in any order, with the same classes, sizes and
%   values. tavrel reads the pair of map M as M_materials and M_index (tavrel_save_case writes
%   them); a large world needs it, since one -v7 variable holds at most 2 GiB in MATLAB.
  if ~iscell(map) || isempty(map)
    error('tavrel_compact_map: the map must be a non-empty cell array of structs');
  end
  cells = map(:);
  if ~all(cellfun('isclass', cells, 'struct')) || ~all(cellfun('prodofsize', cells) == 1)
    error('tavrel_compact_map: every element of the map must be a 1x1 struct');
  end
  % Elements with as many fields are compared together, a whole field at a time.
  counts = cellfun(@numfields, cells);
  codes = zeros(numel(cells), 1);
  first = zeros(0, 1);
  for c = unique(counts(:))'
    members = find(counts == c);
    [local_first, local_codes] = distinct(cells(members));
    codes(members) = local_codes + numel(first);
    first = [first; members(local_first(:))];
  end
  [first, order] = sort(first);
  rank = zeros(numel(order), 1);
  rank(order) = 1:numel(order);
  materials = cells(first);
  count = numel(first);
  if count <= intmax('uint8')
    kind = 'uint8';
  elseif count <= intmax('uint16')
    kind = 'uint16';
  else
    kind = 'uint32';
  end
  index = reshape(cast(rank(codes), kind), size(map));
end

function [first, codes] = distinct(elements)
  % The first of each distinct struct among elements, and the number of each element's. Structs
  % with one set of fields make a struct array whose fields are compared as columns: real
  % scalars and rows of text directly, other values through their text.
  try
    s = [elements{:}];
  catch
    s = [];  % the sets of fields differ
  end
  if isempty(s)
    keys = cellfun(@material_key, elements, 'UniformOutput', false);
    [~, first, codes] = unique(keys(:), 'first');
    return
  end
  names = sort(fieldnames(s));
  rows = zeros(numel(s), numel(names));
  for f = 1:numel(names)
    v = {s.(names{f})};
    if all(cellfun('isclass', v, 'double')) && all(cellfun('prodofsize', v) == 1) ...
       && all(cellfun('isreal', v))
      rows(:, f) = [v{:}];
    elseif all(cellfun('isclass', v, 'char')) && all(cellfun('size', v, 1) == 1)
      [~, ~, rows(:, f)] = unique(v(:));  % text such as type
    else
      [~, ~, rows(:, f)] = unique(cellfun(@value_key, v(:), 'UniformOutput', false));
    end
  end
  [~, first, codes] = unique(rows, 'rows', 'first');
end

function key = material_key(s)
  names = sort(fieldnames(s));
  parts = cell(1, numel(names));
  for f = 1:numel(names)
    parts{f} = [names{f} '=' value_key(s.(names{f}))];
  end
  key = [parts{:}];
end

function key = value_key(v)
  % A value as text with its class and size; 17 digits tell every double apart.
  if ischar(v)
    text = v;
  elseif isnumeric(v) || islogical(v)
    text = sprintf('%.17g,', double(real(v)));
    if ~isreal(v)
      text = [text 'i' sprintf('%.17g,', double(imag(v)))];
    end
  else
    error('tavrel_compact_map: a field of a map element is a %s, not text or numbers', class(v));
  end
  key = sprintf('%s:%s:%s;', class(v), mat2str(size(v)), text);
end
