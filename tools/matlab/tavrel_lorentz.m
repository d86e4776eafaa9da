function s = tavrel_lorentz(plasma, resonance, damping)
% TAVREL_LORENTZ  Object-map element of vacuum plus Lorentz poles (a LorentzCell).
%   s = tavrel_lorentz(plasma, resonance, damping)
%   plasma, resonance: angular frequencies (rad/s), damping: rate (1/s), one value per pole.
%   epsr(w) = 1 + sum plasma.^2 ./ (resonance.^2 - w^2 + j*w*damping), time dependence exp(jwt).
  n = numel(plasma);
  if numel(resonance) ~= n || numel(damping) ~= n
    error('tavrel_lorentz: one plasma, resonance and damping value per pole');
  end
  s = struct('type', 'LorentzCell', 'numPoles', double(n), 'plasmon', double(plasma(:)'), ...
             'oscillator', double(resonance(:)'), 'damping', double(damping(:)'));
end
