function tavrel_save_case(path, c, varargin)
% TAVREL_SAVE_CASE  Writes a tavrel MAT-file from a struct of its variables.
%   tavrel_save_case('case.mat', c)
%   tavrel_save_case('case.mat', c, 'compact', true)   every map in the compact form
%   tavrel_save_case('case.mat', c, 'compact', false)  no map in the compact form
%   c.delX, c.delY, c.delZ (m), c.delT (s): scalars; c.source: row vector, one sample per step
%   (0 or at least 2 samples); c.TE: 1 for TE, -1 for TM; c.objectMap2DLayer,
%   c.objectMap2DWire, c.objectMap3D: three-dimensional cell arrays of structs; optional
%   c.objectMap2DLayer_outputIndices etc.: 3-by-P matrices of probe cells counted from 0.
%   The file is a compressed level-5 MAT-file (-v7), which tavrel reads; Octave's default
%   save format is text and is not a MAT-file.
%   A map M is saved in the compact form, M_materials and M_index (tavrel_compact_map), when
%   'compact' is true, or by default when it would take more than about 2^31 bytes element by
%   element: MATLAB's -v7 holds at most 2 GiB per variable. A map may also be given in that
%   form already, as c.M_materials and c.M_index.
  compact = [];
  if numel(varargin) == 2 && strcmpi(varargin{1}, 'compact')
    compact = logical(varargin{2});
  elseif ~isempty(varargin)
    error('tavrel_save_case: the options are ''compact'', true or false');
  end
  need = {'delX', 'delY', 'delZ', 'delT', 'source', 'TE'};
  for i = 1:numel(need)
    if ~isfield(c, need{i})
      error('tavrel_save_case: field %s is missing', need{i});
    end
  end
  if numel(c.source) == 1
    error('tavrel_save_case: a source of one sample is refused by tavrel');
  end
  c.source = double(c.source(:)');
  maps = {'objectMap2DLayer', 'objectMap2DWire', 'objectMap3D'};
  for i = 1:numel(maps)
    m = maps{i};
    if isfield(c, m)
      if ndims(c.(m)) ~= 3
        error('tavrel_save_case: %s must have three dimensions', m);
      end
      if (isempty(compact) && estimated_bytes(c.(m)) > 2^31) || isequal(compact, true)
        [c.([m '_materials']), c.([m '_index'])] = tavrel_compact_map(c.(m));
        c = rmfield(c, m);
      end
    elseif ~(isfield(c, [m '_materials']) && isfield(c, [m '_index']))
      error('tavrel_save_case: field %s is missing (or %s_materials and %s_index)', m, m, m);
    end
    if isfield(c, [m '_index'])
      index = c.([m '_index']);
      if ndims(index) ~= 3
        error('tavrel_save_case: %s_index must have three dimensions', m);
      end
      w = whos('index');
      if w.bytes >= 2^31
        error('tavrel_save_case: %s_index takes %d bytes, more than a -v7 variable holds', ...
              m, w.bytes);
      end
    end
  end
  save(path, '-v7', '-struct', 'c');
end

function bytes = estimated_bytes(map)
  % The level-5 bytes of a cell array of structs, from up to 1000 of its elements: a matrix
  % element's header takes 48 bytes, its data is padded to 8.
  pick = unique(round(linspace(1, numel(map), min(numel(map), 1000))));
  total = 0;
  for p = pick
    s = map{p};
    names = fieldnames(s);
    width = max(cellfun(@numel, names)) + 1;
    total = total + 64 + 8 * ceil(numel(names) * width / 8);
    for f = 1:numel(names)
      v = s.(names{f});
      w = whos('v');
      total = total + 56 + 8 * ceil(w.bytes / 8);
    end
  end
  bytes = total / numel(pick) * numel(map);
end
